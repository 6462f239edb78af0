// A tool runner as releases before the in-memory entry shipped it: the
// commands of ordinal 1 and nothing else. Its code is the runner's own
// (the trn46sl_commands objects); this file only names the library.
