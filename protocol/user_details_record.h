#pragma once
// A user's personal details (UserDetailsRecord, 613 bytes) and the photo that follows it; the
// search result row (the record without photo) and the details request.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/record_codec.h"

namespace orvane {

struct UserDetailsRecord {
    static constexpr std::size_t kSize = 613;
    // The photo fits the client's 8192-byte details block together with the record.
    static constexpr std::size_t kMaxPhotoSize = 7322;
    static constexpr std::size_t kUserIdAt = 0, kAccountAt = 4, kSignatureAt = 47, kSexAt = 78,
                                 kShortNumberAt = 101, kBirthDateAt = 106, kTelephoneAt = 118,
                                 kIntroductionAt = 271, kIdCardAt = 372, kEmailAt = 391, kCityAt = 433,
                                 kAddressAt = 454, kCompanyAt = 485, kPositionAt = 516, kHobbyAt = 547,
                                 kHomePageAt = 578, kPhotoSizeAt = 609;
    static_assert(kPhotoSizeAt + 4 == kSize);

    RawRecord<kSize> raw{};      // bytes without a named field travel back unchanged
    std::int32_t userId = 0;     // 0: the block holds no details
    std::string account;         // text[20]
    std::string signature;       // text[30]
    std::string sex;             // text[1]: "F" or "M"
    std::int32_t shortNumber = 0;
    std::int32_t birthDate = 0;  // whole days since 30 December 1899
    std::string telephone;       // text[30]
    std::string introduction;    // text[100]
    std::string idCard;          // text[18]
    std::string email;           // text[30]
    std::string city;            // text[20]
    std::string address;         // text[30]
    std::string company;         // text[30]
    std::string position;        // text[30]
    std::string hobby;           // text[30]
    std::string homePage;        // text[30]
    std::uint32_t photoSize = 0; // n; the n photo bytes follow the record on the wire

    void encode(wire::Writer& w) const;
    static UserDetailsRecord decode(wire::Reader& r);
};

// CMD_USER_INFO (server to client) and CMD_USER_INFO_UPDATE: the record and its n photo bytes.
struct UserDetails {
    UserDetailsRecord record;
    std::vector<std::uint8_t> photo;

    // The record's photo size is taken from `photo`.
    void encode(wire::Writer& w) const;
    // Fails when the photo size is above kMaxPhotoSize or the data is shorter than record + photo.
    static UserDetails decode(wire::Reader& r);
};

// CMD_USER_INFO from the client: whose details are asked for.
struct UserInfoRequest {
    std::string ownName;   // text[20]
    std::string account;   // text[20]

    static constexpr std::size_t kSize = 95;
    void encode(wire::Writer& w) const;
    static UserInfoRequest decode(wire::Reader& r);
};
static_assert(UserInfoRequest::kSize + 1 == 96);

}  // namespace orvane
