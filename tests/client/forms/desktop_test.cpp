/*
 * Checks how pipe-separated file filters are turned into Qt filter strings, where semicolons
 * become spaces and several pairs are joined with ;;, and checks that a blank path is not opened.
 */
#include <gtest/gtest.h>

#include "client/forms/desktop.h"

namespace {

TEST(Desktop, PipeFiltersBecomeQtFilters) {
    const std::pair<const char*, const char*> cases[] = {
        {"声音文件(*.wav)|*.wav", "声音文件 (*.wav)"},
        {"所有文件 |*.*", "所有文件 (*.*)"},
        {"bmp,jpg 文件|*.bmp;*.jpg", "bmp,jpg 文件 (*.bmp *.jpg)"},
        {"图片文件(*.jpg;*.jpeg;*.gif)|*.jpg;*.jpeg;*.gif", "图片文件 (*.jpg *.jpeg *.gif)"},
        {"A|*.a|B|*.b", "A (*.a);;B (*.b)"},
        {"", ""},
    };
    for (auto [in, out] : cases) EXPECT_EQ(forms::qtFileFilter(QString::fromUtf8(in)).toStdString(), out) << in;
}

TEST(Desktop, NothingToOpenIsRefused) { EXPECT_FALSE(forms::openWithDesktop("   ")); }

}  // namespace
