/*
 * Classifies each address the conversation view navigates to. It removes every "about:blank",
 * trims whitespace and drops a leading "about:". It then matches the first action prefix without
 * case and takes the id after the first '_'. An address that matches no prefix is Browse with an
 * empty id, and only Browse lets the navigation go ahead.
 */
#include "client/conversations/chat_links.h"

#include <array>
#include <cctype>
#include <utility>

namespace orvane {
namespace {

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += with.size())
        text.replace(at, what.size(), with);
}

// Matched without case, so "TFDecline" and "tfdecline" both give FileDecline.
constexpr std::array<std::pair<std::string_view, LinkAction>, 14> kPrefixes = {{
    {"PopMenu", LinkAction::PopMenu},
    {"TFCancel", LinkAction::FileCancel},
    {"TFAccept", LinkAction::FileAccept},
    {"TFdecline", LinkAction::FileDecline},
    {"TFStop", LinkAction::FileStop},
    {"File://", LinkAction::OpenFile},
    {"AHCancel", LinkAction::AudioCancel},
    {"AHdecline", LinkAction::AudioDecline},
    {"AHAccept", LinkAction::AudioAccept},
    {"VHCancel", LinkAction::VideoCancel},
    {"VHdecline", LinkAction::VideoDecline},
    {"VHAccept", LinkAction::VideoAccept},
    {"AHStop", LinkAction::StopMedia},
    {"VHStop", LinkAction::StopMedia},
}};

}  // namespace

LinkRoute RouteLink(std::string_view address) {
    std::string text(address);
    replaceAll(text, "about:blank", "");
    std::size_t first = text.find_first_not_of(" \t\r\n");
    std::size_t last = text.find_last_not_of(" \t\r\n");
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    // When "about:" is still found anywhere in the text, the first six characters are dropped,
    // which removes a leading "about:".
    if (text.find("about:") != std::string::npos) text.erase(0, std::min<std::size_t>(6, text.size()));

    LinkRoute route;
    for (const auto& [prefix, action] : kPrefixes) {
        if (startsWithIgnoreCase(text, prefix)) {
            route.action = action;
            break;
        }
    }
    if (route.action == LinkAction::Browse) return route;
    std::size_t underscore = text.find('_');
    // "TFAccept_42" gives FileAccept with id "42". An address without '_' keeps an empty id, even
    // for OpenFile.
    if (underscore != std::string::npos) route.id = text.substr(underscore + 1);
    if (route.action == LinkAction::OpenFile) replaceAll(route.id, "%20", " ");
    return route;
}

}  // namespace orvane
