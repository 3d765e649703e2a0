#include "qv/ui/uicardmesh.h"

#include "qv/ui/uicardmesh.inc"
