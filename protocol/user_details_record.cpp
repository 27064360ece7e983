/*
 * Encodes and decodes the user details record over a raw block, so bytes between its named fields
 * travel unchanged. It also handles the details with their trailing photo and the user info
 * request. Encode writes the raw copy first, then seeks to each field offset and overwrites only
 * the named fields. Decode first peeks the same block into raw.
 */
#include "protocol/user_details_record.h"

namespace orvane {

void UserDetailsRecord::encode(wire::Writer& w) const {
    std::size_t base = PutRaw(w, raw);
    w.i32(userId).text(account, 20);
    w.seek(base + kSignatureAt);
    w.text(signature, 30).text(sex, 1);
    w.seek(base + kShortNumberAt);
    w.i32(shortNumber);
    w.seek(base + kBirthDateAt);
    w.i32(birthDate);
    w.seek(base + kTelephoneAt);
    w.text(telephone, 30);
    w.seek(base + kIntroductionAt);
    w.text(introduction, 100).text(idCard, 18).text(email, 30);
    w.seek(base + kCityAt);
    w.text(city, 20).text(address, 30).text(company, 30).text(position, 30).text(hobby, 30).text(homePage, 30);
    w.u32(photoSize);
}

UserDetailsRecord UserDetailsRecord::decode(wire::Reader& r) {
    UserDetailsRecord v;
    std::size_t base = PeekRaw(r, v.raw);
    v.userId = r.i32();
    v.account = r.text(20);
    r.seek(base + kSignatureAt);
    v.signature = r.text(30);
    v.sex = r.text(1);
    r.seek(base + kShortNumberAt);
    v.shortNumber = r.i32();
    r.seek(base + kBirthDateAt);
    v.birthDate = r.i32();
    r.seek(base + kTelephoneAt);
    v.telephone = r.text(30);
    r.seek(base + kIntroductionAt);
    v.introduction = r.text(100);
    v.idCard = r.text(18);
    v.email = r.text(30);
    r.seek(base + kCityAt);
    v.city = r.text(20);
    v.address = r.text(30);
    v.company = r.text(30);
    v.position = r.text(30);
    v.hobby = r.text(30);
    v.homePage = r.text(30);
    v.photoSize = r.u32();
    return v;
}

void UserDetails::encode(wire::Writer& w) const {
    UserDetailsRecord copy = record;
    // The size is taken from the photo itself, so the count written always matches the bytes that
    // follow.
    copy.photoSize = static_cast<std::uint32_t>(photo.size());
    copy.encode(w);
    w.bytes(photo.data(), photo.size());
}

UserDetails UserDetails::decode(wire::Reader& r) {
    UserDetails v;
    v.record = UserDetailsRecord::decode(r);
    if (!r.ok()) return v;
    // An oversized count fails the reader instead of reading that many bytes.
    if (v.record.photoSize > UserDetailsRecord::kMaxPhotoSize) {
        r.seek(r.size() + 1);  // marks the reader failed
        return v;
    }
    auto bytes = r.bytes(v.record.photoSize);
    v.photo.assign(bytes.begin(), bytes.end());
    return v;
}

void UserInfoRequest::encode(wire::Writer& w) const {
    std::size_t base = w.offset();
    // A zero byte and two 21-byte texts make 43 bytes, and zeros pad the rest up to kSize.
    w.u8(0).text(ownName, 20).text(account, 20).zeros(kSize - 43);
    w.seek(base + kSize);
}

UserInfoRequest UserInfoRequest::decode(wire::Reader& r) {
    std::size_t base = r.offset();
    UserInfoRequest v;
    r.u8();
    v.ownName = r.text(20);
    v.account = r.text(20);
    // Seeking to base + kSize passes the padding whatever it holds.
    r.seek(base + kSize);
    return v;
}

}  // namespace orvane
