// What the tests of region objects share: one map made by the region builder, opened in the
// context of the map database's fixture.
#pragma once

#include "MDB/mdb_fixture.h"
#include "MDB/mdb_rgn.h"
#include "mapimg/rgnmap.h"

namespace mdb_test {

class RgnTest : public MdbTest {
protected:
    void open(const RgnMap &m) {
        built_ = m.build();
        MapFiles f;
        f.tre = built_.tre;
        f.rgn = built_.rgn;
        load(f);
        ASSERT_EQ(mdb_map_open(ctx_.get(), kFirst), 0);
    }
    RgnMap::Built built_;
};

} // namespace mdb_test
