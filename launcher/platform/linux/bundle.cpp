/*
 * Derives a bundle's paths and information dictionary from where an executable lies.
 */
#include "platform/bundle.h"

#include "platform/linux/posix_files.h"

namespace qelvan {

Bundle Bundle::containing(const std::filesystem::path& executable) {
    namespace fs = std::filesystem;
    fs::path real = files::resolvedPath(executable);
    Bundle bundle;
    // Three levels up: /opt/App/Contents/MacOS/run gives /opt/App.
    bundle.directory = real.parent_path().parent_path().parent_path();
    fs::path contents = bundle.directory / "Contents";
    // Left unset unless it is a directory, whereas privateFrameworks is set without a look at the
    // disk.
    if (files::kindOf(contents / "Resources") && fs::is_directory(contents / "Resources"))
        bundle.resources = contents / "Resources";
    bundle.privateFrameworks = contents / "Frameworks";
    fs::path plist = contents / "Info.plist";
    if (files::kindOf(plist)) bundle.info = InfoDictionary::parse(files::readFile(plist));
    return bundle;
}

Bundle Bundle::main() { return containing("/proc/self/exe"); }

}  // namespace qelvan
