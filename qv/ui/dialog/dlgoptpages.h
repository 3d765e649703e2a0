// The options dialog's pages: general, graphics, sound, key bindings and
// interface customisation. Game thread only.
#pragma once

#include "qv/ui/dialog/dlgcustomize.h"
#include "qv/ui/dialog/dlgkey.h"
#include "qv/ui/dialog/dlgoptgeneral.h"
#include "qv/ui/dialog/dlgoptgr.h"
#include "qv/ui/dialog/dlgoptsound.h"
