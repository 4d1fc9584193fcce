// Routing of displayed host lines into the window histories and the one
// window that shows each of them, and the single remark marker. Only the
// affected window rows are drawn; all other copies are only stored.
#include "windows/routing.h"

#include "screen/screen_map.h"
#include "services/screen_services.h"
#include "traffic/receive_path.h"
#include "windows/window_registry.h"

#include <array>
#include <span>
#include <type_traits>

namespace chat3 {

namespace {

constexpr std::string_view MarkerSign = "\x81\x9C";  // ●
constexpr std::string_view MarkerBlank = "\x81\x40"; // 　

// The catch-all histories in the order they receive a line.
constexpr std::array<int, 4> CatchAllOrder{24, 23, 22, 21};
constexpr std::array<int, 4> CatchAllCounts{2, 3, 5, 7};

void printMarkerColumn(int row, std::string_view sign) {
    services::setPrintPosition(row, 1);
    services::useGreen();
    services::printText(sign);
    services::useNormal();
}

static_assert(std::is_same_v<LineText, FittedText>, "a host line that fits is its own piece");

// Cuts a text into window pieces, each put into the histories given. A text
// known to hold no control byte that fits is its own piece, not a copy.
void putInPieces(const LineText& text, bool plain, std::span<const int> histories, int marker) {
    if (plain && text.size() <= WindowPieceColumns) {
        for (int history : histories) putWindowLine(history, text, marker);
        return;
    }
    auto fit = plain ? fitPlainToWidth : fitToWidth;
    std::string_view rest = text;
    do {
        FittedText piece = fit(rest, WindowPieceColumns);
        for (int history : histories) putWindowLine(history, piece, marker);
        marker = 0;
    } while (!rest.empty());
}

} // namespace

void forgetRemarkMarker() {
    RemarkMarker = {};
}

void routeLine(int slot, int remarkFlag, bool plain) {
    routeText(slot, remarkFlag, RemarkText, ReceiveLine, plain);
}

void routeText(int slot, int remarkFlag, const LineText& remarkText, const LineText& rawLine,
               bool plain) {
    if (slot >= 1) {
        putInPieces(remarkText, plain, std::span(&slot, 1), remarkFlag);
        if (slot == 1) return;
    }

    // The line also belongs to the catch-all history of every layout in
    // which its speaker has no window of their own.
    std::array<int, 4> histories{};
    std::size_t historyCount = 0;
    for (std::size_t i = 0; i < CatchAllOrder.size(); ++i)
        if (slot == 0 || slot >= CatchAllCounts[i]) histories[historyCount++] = CatchAllOrder[i];
    if (!rawLine.empty())
        putInPieces(rawLine, plain, std::span(histories.data(), historyCount), remarkFlag);
}

void showWindowLine(int history, const FittedText& piece, int markerFlag) {
    int count = WindowLayout;
    int window = 0;
    if (history < count)
        window = history;
    else if (history == catchAllSlot(count))
        window = count;
    if (window != 0) drawWindowLine(window, piece, markerFlag);
}

void drawWindowLine(int window, std::string_view piece, int markerFlag) {
    int count = WindowLayout;
    int titleRow = windowTitleRow(count, window);
    int lines = windowTextLines(count, window);

    if (RemarkMarker.window != 0 && (RemarkMarker.window != window || markerFlag == 1)) {
        printMarkerColumn(windowTitleRow(count, RemarkMarker.window) + RemarkMarker.row,
                          MarkerBlank);
        forgetRemarkMarker();
    }

    uint16_t& next = NextLinePosition[window];
    if (next > lines) {
        // Only the text rows move; the title row and the other windows stay.
        services::scrollRowsUp(titleRow + 1, lines);
        next = static_cast<uint16_t>(lines);
        if (RemarkMarker.window == window) {
            if (RemarkMarker.row <= 1)
                forgetRemarkMarker();
            else
                --RemarkMarker.row;
        }
    }

    int row = titleRow + next;
    if (markerFlag == 1) RemarkMarker = {static_cast<uint16_t>(window), next};
    printMarkerColumn(row, markerFlag == 1 ? MarkerSign : MarkerBlank);
    if (!piece.empty()) services::printText(piece);
    services::clearToEndOfLine();
    ++next;
}

} // namespace chat3
