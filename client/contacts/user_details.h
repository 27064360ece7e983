#pragma once
// User details: the details window, editable for the own details and read-only for anybody else's.
// Bytes of the record that no field names go back to the server unchanged. Asking the server and
// keeping the answers in their blocks is Profiles' work (client/session/profiles.h).

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "client/contacts/friend_ports.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "protocol/user_details_record.h"

namespace orvane {

inline constexpr std::string_view kDetailsWindowCaption = "用户详细资料";
inline constexpr std::string_view kPhotoTooLarge = "图片尺寸太大!";
inline constexpr std::string_view kPhotoDialogTitle = "图片文件";
inline constexpr std::string_view kPhotoDialogFilter = "bmp,jpg 文件|*.bmp;*.jpg";
inline constexpr std::string_view kNoPhotoFile = "nopic.bmp";

class UserDetailsWindow {
public:
    enum class Field {
        Signature, Age, Introduction, IdCard, Telephone, Email, City, Address, Company, Position, Hobby, HomePage,
    };
    static constexpr std::size_t kFieldCount = 12;

    UserDetailsWindow(platform::Ui& ui, const platform::Clock& clock, ServerSend send)
        : ui_(ui), clock_(clock), send_(std::move(send)) {}

    // Shows a copy of a block; own mode when its account is the own account.
    void open(const UserDetails& block, std::string_view ownAccount);

    // Typing: apostrophes dropped, cut to the field's length; only in own mode, where any change
    // enables "确定".
    void setField(Field field, std::string_view typed);
    void setFemale(bool female);
    // Clicking the photo in own mode: pick a picture and make the 36 x 36 JPEG of it.
    void pickPhoto();
    // The same with the picture file already chosen.
    void usePhotoFile(const std::string& file);

    // "确定": writes the fields into the block, sends it, and returns the block to keep as the own
    // block; none when nothing was sent (view mode, an age that is not a whole number).
    std::optional<UserDetails> confirm();
    void cancel() { showing_ = false; }

    bool showing() const { return showing_; }
    bool ownMode() const { return ownMode_; }
    bool okEnabled() const { return okEnabled_; }
    bool empty() const { return block_.record.userId == 0; }
    const std::string& field(Field f) const { return fields_[static_cast<int>(f)]; }
    bool female() const { return female_; }
    std::string account() const;
    std::string shortNumber() const;
    // The picture shown: the block's JPEG, or none for "nopic.bmp".
    const std::vector<std::uint8_t>& photo() const { return block_.photo; }
    const UserDetails& block() const { return block_; }

private:
    platform::Ui& ui_;
    const platform::Clock& clock_;
    ServerSend send_;
    UserDetails block_;
    std::array<std::string, kFieldCount> fields_;
    bool female_ = false;
    bool ownMode_ = false;
    bool okEnabled_ = false;
    bool showing_ = false;
};

}  // namespace orvane
