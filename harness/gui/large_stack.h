#pragma once
// Qt's tree view lays out expanded items with one call per tree level, so a
// tree 10^5 or 10^6 levels deep needs far more stack than the usual 8 MiB.
// EnsureLargeStack raises the stack limit and starts the program again (the
// kernel sizes the main thread's stack region at exec time); it returns when
// the limit already suffices or cannot be raised.
void EnsureLargeStack(char** argv);
