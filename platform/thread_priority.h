// The priority of the threads that feed the sound device.
#pragma once

// Gives the calling thread the highest priority the system allows it: real-time scheduling
// where granted (privileges or RLIMIT_RTPRIO), else the lowest nice value RLIMIT_NICE allows;
// where neither is allowed the thread carries on at normal priority.
void raiseThreadPriority();
