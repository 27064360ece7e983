// The addresses of the account and service pages: joining, encoding of the account, the length cuts
// and the password digest.
#include <gtest/gtest.h>

#include "client/pages/page_addresses.h"
#include "protocol/cipher.h"

namespace orvane {
namespace {

constexpr const char* kHost = "http://pay.example.cn";  // 21 characters

TEST(PageAddresses, TopUpAppendsTheEncodedAccountAndCutsTo79) {
    struct Case {
        const char* host;
        std::string account;
        std::string expected;
    } cases[] = {
        {kHost, "10001", "http://pay.example.cn/a2buser/alipay/alipay.php?username=10001"},
        // A host written with its slash, or without a scheme, gives the same address.
        {"http://pay.example.cn/", "10001", "http://pay.example.cn/a2buser/alipay/alipay.php?username=10001"},
        {" pay.example.cn ", "10001", "http://pay.example.cn/a2buser/alipay/alipay.php?username=10001"},
        // "&" and "#" would start another parameter or end the query: they travel encoded.
        {kHost, "a&b#c d", "http://pay.example.cn/a2buser/alipay/alipay.php?username=a%26b%23c%20d"},
        // 57 characters before the account: 22 of it fit in 79.
        {kHost, std::string(30, '9'), "http://pay.example.cn/a2buser/alipay/alipay.php?username=" + std::string(22, '9')},
        // A cut through an escape drops the broken escape rather than sending "%2".
        {kHost, std::string(20, '1') + "&x", "http://pay.example.cn/a2buser/alipay/alipay.php?username=" + std::string(20, '1')},
        {"", "10001", ""},
    };
    for (const auto& c : cases) {
        const std::string address = TopUpAddress(c.host, c.account);
        EXPECT_EQ(address, c.expected) << c.account;
        EXPECT_LE(address.size(), kTopUpMaxLength);
    }
    EXPECT_EQ(TopUpAddress(kHost, std::string(22, '9')).size(), 79u);
}

TEST(PageAddresses, CallChargesCutsAfterTheAccountAndAppendsTheWholeDigest) {
    const std::string digest = Md5Hex("secret");
    ASSERT_EQ(digest, "5ebe2294ecd0e0f08eab7690d2a6ee69");  // lower-case hexadecimal, 32 digits
    const std::string base = "http://pay.example.cn/a2buser/userinfo.php?userlogin=";  // 53 characters
    struct Case {
        std::string account;
        std::string expectedAccount;  // what remains of the account
    } cases[] = {
        {"10001", "10001"},
        {std::string(22, '7'), std::string(22, '7')},  // exactly 75
        {std::string(40, '7'), std::string(22, '7')},  // cut at 75
        {"x&userpass=0", "x%26userpass%3D0"},          // cannot forge the password parameter
    };
    for (const auto& c : cases) {
        const std::string address = CallChargesAddress(kHost, c.account, "secret");
        EXPECT_EQ(address, base + c.expectedAccount + "&userpass=" + digest) << c.account;
        EXPECT_EQ(address.find("secret"), std::string::npos);
    }
    EXPECT_EQ(CallChargesAddress("", "10001", "secret"), "");
}

TEST(PageAddresses, ServicePagesSitOnTheWebHost) {
    EXPECT_EQ(ServicePageAddress("http://www.example.cn", kValueAddedPage), "http://www.example.cn/tm.aspx");
    EXPECT_EQ(ServicePageAddress("http://www.example.cn/site/", kAdvertisementPage),
              "http://www.example.cn/site/chat/right.html");
    EXPECT_EQ(ServicePageAddress("www.example.cn", kAboutUsPage), "http://www.example.cn/qiye/25.html");
    EXPECT_EQ(ServicePageAddress("https://www.example.cn/", {}), "https://www.example.cn/");
    EXPECT_EQ(ServicePageAddress("  ", kValueAddedPage), "");
    EXPECT_EQ(JoinAddress("http://acct.example.cn", kAccountPage), "http://acct.example.cn/a2buser");
}

TEST(PageAddresses, CutsNeverLeaveHalfACharacter) {
    EXPECT_EQ(CutAddress("abc%2", 10), "abc%2");  // short enough: untouched
    EXPECT_EQ(CutAddress("abc%26d", 5), "abc");
    EXPECT_EQ(CutAddress("abc%26d", 4), "abc");
    EXPECT_EQ(CutAddress("abc%26d", 6), "abc%26");
    EXPECT_EQ(CutAddress("ab中", 4), "ab");  // a three-byte character cut after its first byte
    EXPECT_EQ(CutAddress("ab中", 5), "ab中");
    EXPECT_EQ(CutAddress("ab中x", 5), "ab中");
}

}  // namespace
}  // namespace orvane
