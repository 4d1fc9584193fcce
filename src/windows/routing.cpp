// Routing of displayed host lines into the window histories and the one
// window that shows each of them, and the single remark marker. Only the
// affected window rows are drawn; all other copies are only stored.
#include "windows/routing.h"

#include "screen/screen_map.h"
#include "services/screen_services.h"
#include "traffic/receive_path.h"
#include "windows/window_registry.h"

#include <array>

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

} // namespace

void forgetRemarkMarker() {
    RemarkMarker = {};
}

void routeLine(int slot, int remarkFlag, bool plain) {
    routeText(slot, remarkFlag, RemarkText, ReceiveLine, plain);
}

void routeText(int slot, int remarkFlag, std::string_view remarkText, std::string_view rawLine,
               bool plain) {
    auto fit = plain ? fitPlainToWidth : fitToWidth;
    if (slot >= 1) {
        std::string_view rest = remarkText;
        int marker = remarkFlag;
        do {
            FittedText piece = fit(rest, WindowPieceColumns);
            putWindowLine(slot, piece, marker);
            marker = 0;
        } while (!rest.empty());
        if (slot == 1) return;
    }

    // The line also belongs to the catch-all history of every layout in
    // which its speaker has no window of their own.
    std::array<int, 4> histories{};
    int historyCount = 0;
    for (std::size_t i = 0; i < CatchAllOrder.size(); ++i)
        if (slot == 0 || slot >= CatchAllCounts[i]) histories[historyCount++] = CatchAllOrder[i];

    std::string_view rest = rawLine;
    int marker = remarkFlag;
    while (!rest.empty()) {
        FittedText piece = fit(rest, WindowPieceColumns);
        for (int i = 0; i < historyCount; ++i) putWindowLine(histories[i], piece, marker);
        marker = 0;
    }
}

void putWindowLine(int history, const FittedText& piece, int markerFlag) {
    storeHistoryLine(history, piece);
    int count = WindowLayout;
    if (count == 1) return;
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
