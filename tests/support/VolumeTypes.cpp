/*
 * Fakes a one-line mount table, so that code reading it sees a chosen file-system type for a real
 * folder. The line carries the folder's actual device number, taken from stat, and is fixed when
 * the object is made.
 */
#include "tests/support/VolumeTypes.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <stdexcept>

namespace veltrane::testing {

namespace {

class VolumeTypeCalls : public platform::FileSystemCalls {
public:
    explicit VolumeTypeCalls(std::optional<std::string> table) : table_(std::move(table)) { }
    std::optional<std::string> readMountTable() override { return table_; }

private:
    std::optional<std::string> table_;
};

} // namespace

std::shared_ptr<platform::FileSystemCalls> callsWithVolumeType(const std::filesystem::path& folder,
                                                               const std::optional<std::string>& volumeType)
{
    // Without a type, readMountTable returns nullopt and folder is not examined.
    if (!volumeType)
        return std::make_shared<VolumeTypeCalls>(std::nullopt);
    // For device 8:1, folder /tmp/a and type nfs, the line becomes "1 0 8:1 / /tmp/a rw - nfs
    // /dev/fake rw".
    struct ::stat status { };
    if (::stat(folder.c_str(), &status) != 0)
        throw std::runtime_error("cannot examine " + folder.string());
    // id, parent, major:minor, root, mount point, options, "-", type, source, options
    const std::string line = "1 0 " + std::to_string(major(status.st_dev)) + ":" +
                             std::to_string(minor(status.st_dev)) + " / " + folder.string() + " rw - " + *volumeType +
                             " /dev/fake rw\n";
    return std::make_shared<VolumeTypeCalls>(line);
}

} // namespace veltrane::testing
