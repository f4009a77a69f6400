#pragma once

// Every allocation made through operator new since the program started.
long AllocationCount();
