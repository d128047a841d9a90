// TEMPORARY (branch i33 only): stand-ins for the scan requests until the scanning code lands;
// deleted at that merge.
#include "library.hpp"

namespace Library {
void rescan_dir(library&, scan_mode, const std::shared_ptr<Data::dir>&) {}
void rescan_playlist(library&, scan_mode, const std::shared_ptr<Data::dir>&) {}
void rescan_viewlist(library&, scan_mode, const std::shared_ptr<Data::dir>&) {}
bool rescan_dir_(library&, scan_mode, const std::shared_ptr<Data::dir>&) { return true; }
}  // namespace Library
