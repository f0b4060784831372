// How many threads an offline render of this program asks its engine for.
#pragma once

// 2 where the process may run on two or more cores, else 1; the environment variable
// LANTERN_THREADS=1 or 2 overrides it. Live playback never asks: its engines render on the
// streaming thread alone.
int offlineRenderThreads();
