#pragma once
/* The ids of the module's bitmap resources, shared by the editor, the
   embedded resource table, the Windows resource script and the tests.
   Plain defines, so that the resource compiler reads them too. */

#define IDB_BACKGROUND 10001    /* 450 x 365: the whole panel with its captions */
#define IDB_SLIDER_BODY 10003   /* 32 x 153: a slider's groove */
#define IDB_SLIDER_HANDLE 10004 /* 32 x 27: a slider's handle */
#define IDB_MENU_BAR 10005      /* 75 x 15: the voice-count menu's bar */
#define IDB_READOUT_BAR 10012   /* 70 x 15: a read-out's bar */
