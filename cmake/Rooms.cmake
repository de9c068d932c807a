# The rooms of the source tree, lowest first: each source folder is one room
# and one static library (brindlewick_<room>, "/" written "_"), and each room
# names the rooms below it that it may use. This table is the one place the
# order is written: brindlewick_add_room() links a room's library to exactly
# these, and tools/check-layering reads the same lines to judge every include
# (and, given a build folder, every link). doc/architecture.md draws it.
#
# One line per room, in the form brindlewick_room(ROOM [USES ROOM...]).
brindlewick_room(base)
brindlewick_room(faults USES base)
brindlewick_room(platform USES faults base)
brindlewick_room(index USES platform faults base)
brindlewick_room(listing USES index platform faults base)
brindlewick_room(sources USES index platform faults base)
brindlewick_room(app USES listing index platform faults base)
brindlewick_room(export/record USES sources index platform faults base)
brindlewick_room(export/formats USES export/record sources index platform faults base)
brindlewick_room(export USES export/formats export/record sources index platform faults base)
