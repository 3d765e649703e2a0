// Test access to model instances (test support, model_testsupport.cpp: the
// tests link it, the program does not).
#pragma once

#include "base/rtl/math.h"
#include "engine/model/model.h"

// Gives an instance attachment points of key beside its skeleton's, which
// ModelFindAttachPoints appends after them (in the order they were set)
// for as long as the instance lives; a key set again moves its points.
void ModelTestSetAttachPoints(HModel model, uint32_t key, unsigned count,
                              const CVector3* positions, const CVector3* directions);
