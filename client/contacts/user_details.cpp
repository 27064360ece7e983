/*
 * Backs the user details window. open copies a UserDetails block and fills the text fields from
 * the record, working out Age from the birth date and the clock. In own mode, the field, sex and
 * photo setters change only the window's copy and enable OK. confirm turns the age back into a
 * birth date, writes the trimmed fields into the record at their widths, sends
 * CMD_USER_INFO_UPDATE and hides the window. Call open first; confirm needs own mode, at least one
 * edit and a non-empty block.
 */
#include "client/contacts/user_details.h"

#include <charconv>

#include "client/contacts/friend_texts.h"
#include "client/contacts/profile_photo.h"
#include "protocol/command_catalogue.h"

namespace orvane {
namespace {

using Field = UserDetailsWindow::Field;

// Characters a field takes in the window, and bytes its text field holds in the record.
constexpr std::array<std::size_t, UserDetailsWindow::kFieldCount> kFieldChars = {30, 30, 100, 18, 30, 30,
                                                                                20, 30, 30, 30, 30, 30};

// Age has no text in the record because it is derived from birthDate, so it maps to nullptr and
// every loop over the fields skips it.
std::string* recordText(UserDetailsRecord& r, Field f) {
    switch (f) {
        case Field::Signature: return &r.signature;
        case Field::Introduction: return &r.introduction;
        case Field::IdCard: return &r.idCard;
        case Field::Telephone: return &r.telephone;
        case Field::Email: return &r.email;
        case Field::City: return &r.city;
        case Field::Address: return &r.address;
        case Field::Company: return &r.company;
        case Field::Position: return &r.position;
        case Field::Hobby: return &r.hobby;
        case Field::HomePage: return &r.homePage;
        case Field::Age: return nullptr;
    }
    // Reached only for a value outside the enum, which is treated like Age.
    return nullptr;
}

// The width ToRecordText fits each field to on confirm; these agree with the kFieldChars entries
// of the same fields, so typed text is never longer than the record allows.
std::size_t recordWidth(Field f) {
    switch (f) {
        case Field::Introduction: return 100;
        case Field::IdCard: return 18;
        case Field::City: return 20;
        default: return 30;
    }
}

}  // namespace

void UserDetailsWindow::open(const UserDetails& block, std::string_view ownAccount) {
    block_ = block;
    showing_ = true;
    okEnabled_ = false;
    ownMode_ = FromRecordText(block_.record.account) == ownAccount;
    // Clearing first means an empty block, or one without some field, never shows values left over
    // from the previous block.
    for (auto& f : fields_) f.clear();
    female_ = false;
    // A block with userId 0 shows all fields blank, Age included, and confirm later refuses it.
    if (empty()) return;
    for (std::size_t i = 0; i < kFieldCount; ++i)
        if (auto* text = recordText(block_.record, static_cast<Field>(i))) fields_[i] = FromRecordText(*text);
    fields_[static_cast<int>(Field::Age)] = std::to_string(AgeOf(block_.record.birthDate, clock_.oleNow()));
    // Any sex text other than exactly "F" shows as male.
    female_ = block_.record.sex == "F";
}

std::string UserDetailsWindow::account() const { return FromRecordText(block_.record.account); }
std::string UserDetailsWindow::shortNumber() const { return std::to_string(block_.record.shortNumber); }

void UserDetailsWindow::setField(Field field, std::string_view typed) {
    if (!ownMode_) return;
    int i = static_cast<int>(field);
    // Any call marks the window changed, even one that leaves the text the same.
    fields_[i] = FieldText(typed, kFieldChars[i]);
    okEnabled_ = true;
}

void UserDetailsWindow::setFemale(bool female) {
    if (!ownMode_) return;
    female_ = female;
    okEnabled_ = true;
}

void UserDetailsWindow::pickPhoto() {
    if (!ownMode_) return;
    auto file = ui_.chooseOpenFile(std::string(kPhotoDialogTitle), std::string(kPhotoDialogFilter));
    if (file) usePhotoFile(*file);
}

void UserDetailsWindow::usePhotoFile(const std::string& file) {
    if (!ownMode_) return;
    PhotoResult photo = MakeProfilePhoto(file);
    switch (photo.status) {
        case PhotoResult::Status::Ignored: return;
        case PhotoResult::Status::Unreadable:
            ui_.messageBox(std::string(kDetailsWindowCaption), photo.error, platform::Buttons::Ok, platform::Icon::Error);
            return;
        case PhotoResult::Status::Ok: break;
    }
    // A photo that is too large leaves the block's earlier photo and the OK state as they were.
    if (photo.jpeg.size() > UserDetailsRecord::kMaxPhotoSize) {
        ui_.messageBox(std::string(kDetailsWindowCaption), std::string(kPhotoTooLarge), platform::Buttons::Ok,
                       platform::Icon::Information);
        return;
    }
    block_.photo = std::move(photo.jpeg);
    okEnabled_ = true;
}

std::optional<UserDetails> UserDetailsWindow::confirm() {
    if (!ownMode_ || !okEnabled_ || empty()) return std::nullopt;
    const std::string& ageText = fields_[static_cast<int>(Field::Age)];
    // The untrimmed text goes into the error message; only the trimmed text is parsed. " 25 "
    // gives 25, while "25a", "" and values beyond int range fail.
    std::string trimmed = Trimmed(ageText);
    int age = 0;
    auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), age);
    if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) {
        std::string error(1, '\'');
        error.append(ageText).append("' is not a valid integer value");
        ui_.messageBox(std::string(kDetailsWindowCaption), error, platform::Buttons::Ok, platform::Icon::Error);
        return std::nullopt;
    }
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        auto f = static_cast<Field>(i);
        // Each text is trimmed again and fitted to its record width; Age is skipped here and
        // written through birthDate.
        if (auto* text = recordText(block_.record, f)) *text = ToRecordText(Trimmed(fields_[i]), recordWidth(f));
    }
    block_.record.sex.assign(1, female_ ? 'F' : 'M');
    block_.record.birthDate = BirthDateForAge(age, clock_.oleNow());
    // photoSize is brought in line with the JPEG actually held before the block is encoded,
    // because usePhotoFile changes only the bytes.
    block_.record.photoSize = static_cast<std::uint32_t>(block_.photo.size());
    // The update is sent before the window hides; the returned copy is what the caller keeps as
    // the own block.
    send_(EncodePayload(CMD_USER_INFO_UPDATE, block_));
    showing_ = false;
    return block_;
}

}  // namespace orvane
