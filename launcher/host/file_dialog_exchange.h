#pragma once

#include <string_view>

// The files the launcher and the Windows-side file-dialog adapters exchange in the Dock
// session directory, and the ages the host holds requests to. Each file has one writer:
// the adapter writes requests and leases, the host the markers and responses.
namespace qelvan::FileDialogExchange {

// Rewritten by the host on every poll while it runs and removed when it stops; a missing or
// old marker tells an adapter that no native panel will answer.
inline constexpr std::string_view readyMarkerName = "file-dialog.ready";
// The one byte of the ready and active markers.
inline constexpr char markerByte = 0x01;

// A request file is "fd-" + the adapter's choice + ".request"; the other files of that
// request append one more extension to its full name.
inline constexpr std::string_view requestNamePrefix = "fd-";
inline constexpr std::string_view requestExtension = "request";
inline constexpr std::string_view leaseExtension = "lease";        // adapter, renewed while it waits
inline constexpr std::string_view activeExtension = "active";      // host, while its panel shows
inline constexpr std::string_view responseExtension = "response";  // host, when the panel ends
inline constexpr std::string_view optionsExtension = "options";    // adapter, before the request

// A request is taken up only while it is younger than this...
inline constexpr double requestMaximumAgeSeconds = 30;
// ...and its lease younger than this; a shown panel is cancelled once its lease is older.
inline constexpr double leaseMaximumAgeSeconds = 10;
inline constexpr double pollIntervalSeconds = 0.2;

// True for the name of a dialog request. The Dock bridge's activation files
// ("activate-%d.request") share the extension but never the prefix.
bool isRequestFileName(std::string_view name);

// The request an active marker's name belongs to ("fd-x.request.active" gives "fd-x.request");
// empty when `name` is no active marker.
std::string_view requestOfActiveMarker(std::string_view name);

}  // namespace qelvan::FileDialogExchange
