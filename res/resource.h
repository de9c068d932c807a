#pragma once
// Ids of the string table (res/StringTable.def).
#define IDS_FULL_TEMPLATE 1000
#define IDS_ENTRY_TEMPLATE 1001
#define IDS_HTML_TEMPLATE 1002
#define IDS_SHORT_TEMPLATE 1003
#define IDS_LINK_TEMPLATE 1004
