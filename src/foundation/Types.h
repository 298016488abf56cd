// Basic result types shared by every layer: BOOL results are 1 for success
// and 0 for failure.
#pragma once

typedef int BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
