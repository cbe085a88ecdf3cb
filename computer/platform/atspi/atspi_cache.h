// libatspi's cache of an accessible and of what it holds below it.
#pragma once

typedef struct _AtspiAccessible AtspiAccessible;

namespace norvale::computer::atspi {

// Forgets what libatspi cached of `a` and of every accessible it cached
// below it, so the next reads ask the application. libatspi's own
// atspi_accessible_clear_cache follows the cached children by recursion and
// never ends on a cycle, which an application can report (a GTK 4 file
// chooser did: the host ended with its stack exhausted); each accessible
// is visited here once, without recursion.
void forgetCachedTree(AtspiAccessible* a);

}  // namespace norvale::computer::atspi
