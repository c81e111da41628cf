// The number of allocations made so far by the process: every operator new
// passes through a counter (allocation_count.cpp), so a stretch of code that
// leaves the count unchanged allocated nothing.
#pragma once

long allocation_count();
