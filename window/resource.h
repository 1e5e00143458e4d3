#pragma once

// Resource ids of Kestrune.exe, shared by kestrune.rc and the window code.
#define IDS_APP_TITLE 103
#define IDC_KESTRUNE 109
#define IDI_KESTRUNE 107
// Asked for as the small icon and as the accelerator table; the program
// carries neither, so the system derives the small icon from IDI_KESTRUNE
// and there are no accelerators.
#define IDI_SMALL 108
