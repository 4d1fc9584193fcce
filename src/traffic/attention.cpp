// Addressed remarks. The bell, the title and the notify command act on each
// remark as it is processed; the remarks themselves are kept in a ring of
// their own, since the back-scroll ring forgets them as the chat goes on and
// the list must still say who wrote what and when.
#include "traffic/attention.h"

#include "app/config_file.h"
#include "app/environment.h"
#include "screen/back_scroll.h"
#include "screen/popup_list.h"
#include "screen/screen_map.h"
#include "services/detached_command.h"
#include "services/service_layer.h"
#include "services/terminal_title.h"

#include <cstdio>
#include <string>

namespace chat3 {

namespace {

constexpr int AddressedListFunction = 48;

std::string titleText() {
    if (AddressedRemarks.sinceKey == 0) return "chat3";
    return "chat3 (" + std::to_string(AddressedRemarks.sinceKey) + ")";
}

} // namespace

void startAttention() {
    services::setUserKeyHandler(noteUserAttention);
    if (Configuration.options.title) services::startTerminalTitle(titleText());
}

void noteAddressedRemark(std::string_view handle, std::string_view text, uint64_t backlogLine) {
    AddressedRemarksRecord& record = AddressedRemarks;
    record.newest = (record.newest + 1) % AddressedRemarksKept;
    if (record.count < AddressedRemarksKept) ++record.count;
    AddressedRemark& remark = record.remarks[static_cast<std::size_t>(record.newest)];
    remark.time = services::timeOfDay();
    remark.handle.assign(handle);
    remark.text.assignTruncated(text);
    remark.backlogLine = backlogLine;

    const ConfigOptions& options = Configuration.options;
    if (options.mentionBell) services::consoleBeep();
    ++record.sinceKey;
    services::setTerminalTitle(titleText());
    if (!options.notify.empty()) {
        // A command that cannot start, or one more than may run at once, is
        // dropped: the chat never waits for it.
        services::startDetachedCommand(options.notify,
                                       {{"CHAT3_SPEAKER", sjis::toUtf8(sjis::trimRight(handle))},
                                        {"CHAT3_TEXT", sjis::toUtf8(text)}});
    }
}

void noteUserAttention() {
    if (AddressedRemarks.sinceKey == 0) return;
    AddressedRemarks.sinceKey = 0;
    services::setTerminalTitle(titleText());
}

void serviceAttention() {
    if (services::runningDetachedCommands() > 0) services::reapDetachedCommands();
}

const AddressedRemark& addressedRemark(int age) {
    int index = (AddressedRemarks.newest - age) % AddressedRemarksKept;
    if (index < 0) index += AddressedRemarksKept;
    return AddressedRemarks.remarks[static_cast<std::size_t>(index)];
}

std::string addressedRemarkLine(const AddressedRemark& remark, int width) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d ", remark.time.hours % 100,
                  remark.time.minutes % 100);
    std::string whole = time;
    whole += sjis::trim(remark.handle.view());
    whole += ' ';
    whole += sjis::trimLeft(remark.text.view());
    std::string_view rest = whole;
    return std::string(fitToWidth(rest, width).view());
}

void addressedRemarksList() {
    prepareForPopup();
    if (AddressedRemarks.count == 0) {
        services::consoleBeep();
        return;
    }
    beginList(sj("自分宛て"), labelPosition(AddressedListFunction));
    PopupList.itemLimit = AddressedRemarksKept;
    // The selection letter and its blank take two of the list's columns.
    int width = ListTextBytes - (EnvironmentRecord.letterSelection ? 2 : 0);
    for (int age = 0; age < AddressedRemarks.count; ++age)
        addItem(addressedRemarkLine(addressedRemark(age), width));
    if (!runList(1)) return;
    const AddressedRemark& chosen = addressedRemark(chosenIndex() - 1);
    if (!showBacklogLine(chosen.backlogLine)) services::consoleBeep();
}

} // namespace chat3
