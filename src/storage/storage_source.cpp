/*
 * Default answers for sources without extent knowledge: both queries say false and ranges stay
 * unchanged.
 */
#include "storage/storage_source.h"

namespace Zelvarn::Storage {

bool StorageSource::SkipPresent(FetchExtent&) const {
    return false;
}

bool StorageSource::GetMissingExtent(FetchExtent&) const {
    return false;
}

void StorageSource::AlignRange(FetchExtent&) const {}

}  // namespace Zelvarn::Storage
