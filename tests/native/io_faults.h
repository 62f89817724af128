// Counts of the durable writes of this process (see io_faults.cpp), for a
// program that links the counting wrappers in.
#pragma once

extern "C" {
// fdatasync calls so far.
long bvtest_io_syncs();
// pwrite64 and fdatasync calls so far.
long bvtest_io_calls();
}
