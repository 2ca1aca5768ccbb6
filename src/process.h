#pragma once

// Readies the process for its one run before anything is opened: on a
// platform with standard descriptors, gives each closed one a stand-in (see
// the implementation), and makes failures that would end the process with a
// signal or a dialog be reported instead. Returns false when the run cannot
// go on safely.
bool PrepareProcess();
