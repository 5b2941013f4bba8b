// The class library: everything a program of it includes.
#pragma once

#include "mfc/afx_tables.h"
#include "mfc/afxcmn.h"
#include "mfc/afxdlgs.h"
#include "mfc/afxext.h"
#include "mfc/afxgeom.h"
#include "mfc/afxstr.h"
#include "mfc/afxtime.h"
#include "mfc/afxwin.h"
