#pragma once

// Readies the process for its one run before anything is opened. Where the
// platform has standard descriptors (Linux), each closed one gets a stand-in
// (standard output one that fails every write, the others one that reads
// nothing), so that no file the command opens takes a stream's place; a
// write past a file-size limit, or a drive that does not answer (Windows),
// is then reported as a failure instead of ending the process or asking the
// user. Returns false when the run cannot go on safely.
bool PrepareProcess();
