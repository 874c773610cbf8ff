/* Resource ids of TapWedgeDH, shared by its .rc and its code. */
#pragma once

/* The project name "TapWedgeDh". */
#define IDS_PROJNAME 100
