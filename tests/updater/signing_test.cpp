// Signatures over the list and the list lumafon-publish writes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "services/lumafon-publish/publish.h"
#include "tests/support/http_servers.h"
#include "updater/file_list.h"
#include "updater/signing.h"
#include "tests/support/files.h"

namespace updater {
namespace {

using testsupport::TempDir;
using testsupport::writeFile;

// The signature binds exactly this text to this key: the same text verifies, while a changed year,
// the other key's public half, or a signature with one bit changed each fail.
TEST(ListSignature, VerifiesOnlyTheSignedTextWithTheMatchingKey) {
    auto key = generatePrivateKey();
    auto other = generatePrivateKey();
    ASSERT_TRUE(key && other);
    auto signature = sign(*key, "[a.dll]\r\ndatetime=2024-01-01 00:00:00\r\n");
    EXPECT_TRUE(verify(publicKeyOf(*key), "[a.dll]\r\ndatetime=2024-01-01 00:00:00\r\n", signature));
    EXPECT_FALSE(verify(publicKeyOf(*key), "[a.dll]\r\ndatetime=2034-01-01 00:00:00\r\n", signature));
    EXPECT_FALSE(verify(publicKeyOf(*other), "[a.dll]\r\ndatetime=2024-01-01 00:00:00\r\n", signature));
    auto flipped = signature;
    // Toggling the low bit of byte 10 is enough; any single changed bit must make verification
    // fail.
    flipped[10] ^= 1;
    EXPECT_FALSE(verify(publicKeyOf(*key), "[a.dll]\r\ndatetime=2024-01-01 00:00:00\r\n", flipped));
}

TEST(ListSignature, KeyAndSignatureFilesRoundTripAndRejectJunk) {
    TempDir dir;
    std::string error;
    // makeKeyPair writes the private and the public key to the two paths and fills error when it
    // fails, which the assertion then prints.
    ASSERT_TRUE(publish::makeKeyPair(dir.path() / "private.key", dir.path() / "public.key", error)) << error;
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "private.key").c_str(), &st), 0);
    // Only the permission bits are compared, after masking off the file type bits, so the private
    // key must be readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto key = readPrivateKey(dir.path() / "private.key");
    auto pub = readPublicKey(dir.path() / "public.key");
    ASSERT_TRUE(key && pub);
    // Deriving the public key from the private file must give the public file's key, so the two
    // files written together form a pair.
    EXPECT_EQ(publicKeyOf(*key), *pub);

    // Too short to be a key; a missing file must be refused the same way.
    writeFile(dir.path() / "short.key", "abcd\n");
    EXPECT_FALSE(readPublicKey(dir.path() / "short.key"));
    EXPECT_FALSE(readPublicKey(dir.path() / "missing.key"));
    // 128 characters is the hex length of a 64-byte signature, but g is no hex digit, so parsing
    // must fail.
    EXPECT_FALSE(parseSignature(std::string(128, 'g')));
}

TEST(Publish, ListsEveryFileWithDateDigestAndSignsTheList) {
    TempDir dir;
    writeFile(dir.path() / "orvane", "program");
    ::chmod((dir.path() / "orvane").c_str(), 0755);
    writeFile(dir.path() / "skins" / "blue" / "Mskin.ini", "skin");
    writeFile(dir.path() / "lumafon.htm", "old list");  // the list itself is never listed
    auto key = generatePrivateKey();
    // The list is named after the subsys and written into the folder itself as lumafon.htm, with
    // its signature beside it as lumafon.htm.sig; result.files counts the listed entries, here the
    // program and the skin.
    auto result = publish::publishFolder(dir.path(), "lumafon", *key);
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(result.files, 2);

    std::string text = testsupport::readFile(dir.path() / "lumafon.htm");
    auto signature = parseSignature(testsupport::readFile(dir.path() / "lumafon.htm.sig"));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(verify(publicKeyOf(*key), text, *signature));

    auto files = parseFileList(text);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "orvane");
    // The executable flag comes from the 0755 mode given to orvane above.
    EXPECT_TRUE(files[0].executable);
    EXPECT_EQ(files[0].sha256, sha256Hex("program"));
    // Subfolders are written with backslashes, so skins/blue/Mskin.ini appears as
    // skins\blue\Mskin.ini.
    EXPECT_EQ(files[1].name, "skins\\blue\\Mskin.ini");
    EXPECT_FALSE(files[1].executable);
    // The listed datetime parses back to the file's own modification time.
    EXPECT_EQ(parseListDateTime(files[1].datetime), modificationTime(dir.path() / "skins" / "blue" / "Mskin.ini"));
}

// Readme.txt and README.TXT differ only in case, and a file whose name holds a backslash would
// read back from the list as a folder path; buildList must fail and report two errors for these
// files.
TEST(Publish, RefusesNamesTheUpdaterWouldNotInstallAsListed) {
    TempDir dir;
    writeFile(dir.path() / "Readme.txt", "1");
    writeFile(dir.path() / "README.TXT", "2");
    writeFile(dir.path() / "back\\slash", "3");
    std::string text;
    auto result = publish::buildList(dir.path(), "lumafon", text);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.errors.size(), 2u);
}

}  // namespace
}  // namespace updater
