#include "frontend/medium_name.h"

#include "disk/image_disk.h"
#include "disk/sparse_disk.h"
#include "disk/vmdk_disk.h"
#include "foundation/language.h"
#include "foundation/file_unc.h"

std::string MediumName(const TDisk* disk) {
    if (disk == nullptr) return std::string();
    // The test disks (sparse images) keep their own names.
    if (dynamic_cast<const TSparseDisk*>(disk) != nullptr) return disk->getName();
    if (const auto* image = dynamic_cast<const TImageDisk*>(disk))
        return translatef("drv_ImageFileName", {ExtractFileName(image->getFileName())});
    if (const auto* vmdk = dynamic_cast<const TVmdkDisk*>(disk))
        return translatef("drv_VmdkFileName", {ExtractFileName(vmdk->getFileName())});
    return disk->getName();
}
