// The batch reader and result writer shared by spancost and diameter, in one include: the
// shared values, the block reader and its grammar, the writer, the messages and the batch
// driver. Input is read in large blocks and parsed by hand; output is buffered and flushed
// before every block read, so a driver that feeds one test case at a time always gets its line
// first. Errors are sticky: the first bad token or failed read or write stops the batch with
// one message.
#pragma once

#include "batch.h"          // IWYU pragma: export
#include "descriptor.h"     // IWYU pragma: export
#include "graph_types.h"    // IWYU pragma: export
#include "messages.h"       // IWYU pragma: export
#include "parallel_batch.h" // IWYU pragma: export
#include "parser.h"         // IWYU pragma: export
#include "reader.h"         // IWYU pragma: export
#include "writer.h"         // IWYU pragma: export
