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

// Puts a cloud holding one particle with life seconds to live on an instance
// whose build ran (built, or shown as the ring of a model that could not
// be): the particle life the model system reports is then at least life,
// until the cloud ages it. The cloud goes with the instance's build.
void ModelTestAddParticle(HModel model, float life);
