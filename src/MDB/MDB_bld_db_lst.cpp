// The map-list builder's stored records.

#include "MDB/mdb.h"

#include "NVM/nvm.h"

#include <initializer_list>

namespace {

constexpr nvm_tag_id kMapListTag = 4122;
constexpr nvm_tag_id kMapSetTag = 4123;
constexpr nvm_tag_id kProductIndexTag = 4362;

} // namespace

void mdb_bld_nvm_clr() {
    for (nvm_tag_id tag : {kMapListTag, kMapSetTag, kProductIndexTag}) {
        nvm_chunk_ref ref = nullptr;
        while (nvm_get(tag, &ref) != NVM_NONE) {
            nvm_delete(ref);
            ref = nullptr;
        }
    }
}
