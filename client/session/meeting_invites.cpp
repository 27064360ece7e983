/*
 * Handles one meeting-room invitation from raw bytes: it drops bad or misaddressed invites, asks
 * the user, and on a yes either brings an already running meeting program forward or starts a new
 * one. Each failure is shown to the user as a warning and reported back as an outcome.
 */
#include "client/session/meeting_invites.h"

#include "platform/process.h"
#include "platform/text.h"
#include "protocol/peer_records.h"

namespace orvane {
namespace {

// Fills `value` into the text's placeholder. Callers pass an empty value when the text has none.
void tell(const MeetingInviteContext& c, std::string_view text, const std::string& value) {
    c.ui->messageBox("提示", platform::FillIn(text, value), platform::Buttons::Ok, platform::Icon::Warning);
}

}  // namespace

MeetingInviteOutcome HandleMeetingInvite(std::span<const std::uint8_t> data, const MeetingInviteContext& c) {
    auto invite = DecodeData<MeetingInvite>(data);
    // A self-invite, a negative inviter id or an invite addressed to another user all end here
    // without a question.
    if (!invite || invite->inviterId < 0 || invite->inviterId == c.ownId || invite->invitedId != c.ownId)
        return MeetingInviteOutcome::Ignored;
    std::optional<std::string> inviter = c.listedUserNumber(invite->inviterId);
    if (!inviter) return MeetingInviteOutcome::Ignored;

    if (c.invitationShown) c.invitationShown(*inviter);
    c.ui->flash();
    if (c.ui->messageBox(std::string(kMeetingInviteCaption), platform::FillIn(kMeetingInviteQuestion, *inviter),
                         platform::Buttons::YesNo, platform::Icon::Question) != platform::Answer::Yes)
        return MeetingInviteOutcome::Declined;

    const MeetingRoomSettings settings = LoadMeetingRoomSettings(c.programFolder);
    // A program that answers its status port runs, whether or not its window can be seen here.
    const std::optional<std::string> answer = AskWhoRuns(settings.statusPort);
    const bool windowFound = c.window && c.window->exists();
    // Either sign counts as running: a window found here, or an answer on the status port.
    if (windowFound || answer) {
        const bool own = RunsFor(answer, kMeetingVisiting, c.ownNumber);
        if (!own) tell(c, kMeetingRoomBusy, {});
        // The window comes forward even when it belongs to someone else, so the user can close it.
        if (c.window) c.window->bringForward();
        return own ? MeetingInviteOutcome::BroughtForward : MeetingInviteOutcome::OtherRunning;
    }

    const std::filesystem::path program = FindMeetingProgram(settings.program, c.programFolder, c.executableFolder);
    if (program.empty()) {
        tell(c, kMeetingProgramMissing, settings.program);
        return MeetingInviteOutcome::NotStarted;
    }
    // The line list is written into the work folder before the start, because the program runs
    // from that folder.
    if (!WriteLineList(c.workFolder, c.serverHost)) {
        tell(c, kLineListNotWritten, (c.workFolder / kLineListFile).string());
        return MeetingInviteOutcome::NotStarted;
    }
    // Started only means the launch succeeded; the program's later exit is not watched.
    if (!platform::startDetached(program.string(), VisitParameters(*inviter, c.ownNumber, c.password),
                                 c.workFolder.string())
             .ok()) {
        tell(c, kMeetingProgramFailed, program.string());
        return MeetingInviteOutcome::NotStarted;
    }
    return MeetingInviteOutcome::Started;
}

}  // namespace orvane
