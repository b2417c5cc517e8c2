#pragma once

namespace qelvan {

// The dock bridge as this platform ships it in the bundle's Contents/Frameworks: a shared
// library the dynamic loader preloads into the Wine processes.
inline constexpr const char* kDockBridgeFileName = "QelvanStudioDockBridge.so";
// The icon a Wine process adopts when it outlives the launcher, in the bundle's resources; a
// PNG, which the bridge sets as the window's icon.
inline constexpr const char* kDockIconFileName = "AppIcon.png";

}  // namespace qelvan
