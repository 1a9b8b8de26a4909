// Resource identifiers of the updates dialog and the banner (shared by the
// resource script and the code).
#pragma once

#define IDD_UPDATES 11
#define IDC_UPDATES_OUTPUT 528
#define IDC_UPDATES_BANNER 529
#define IDB_BANNER 112
#define IDI_UPDATES_SMALL 108
