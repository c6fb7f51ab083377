#pragma once
// `vantrel --batch`: a batch without a window, through the same batch code as the batch pages.

// True when the command line asks for a batch (its first argument is --batch).
bool IsBatchCommand(int argc, char** argv);

// Runs the batch that the command line describes and returns the exit status: 0 when every
// picture was written or skipped, 1 when any failed, 2 for a usage error. Makes its own
// QCoreApplication: it needs no display.
int RunBatchCommand(int argc, char** argv);
