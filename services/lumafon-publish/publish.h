#pragma once
// Publishing a folder for lumafon-update: the file list NAME.htm (one section per file with its
// `datetime`, `sha256` and, for programs, `executable=1`) and its Ed25519 signature NAME.htm.sig.

#include <filesystem>
#include <string>
#include <vector>

#include "updater/signing.h"

namespace publish {

struct PublishResult {
    bool ok = false;
    int files = 0;
    std::vector<std::string> errors;  // files that cannot be listed, write failures
};

// The list text for every regular file below `folder` (sorted by name), the list files themselves
// left out. Names use "\" between folders, as the updater's list has always written them.
PublishResult buildList(const std::filesystem::path& folder, const std::string& subsys, std::string& text);

// Writes NAME.htm and NAME.htm.sig into `folder`.
PublishResult publishFolder(const std::filesystem::path& folder, const std::string& subsys,
                            const updater::Ed25519PrivateKey& key);

// Makes a key pair: the private key readable by the owner only.
bool makeKeyPair(const std::filesystem::path& privateFile, const std::filesystem::path& publicFile, std::string& error);

}  // namespace publish
