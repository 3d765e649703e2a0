// Test access to model instances (test support, model_testsupport.cpp: the
// tests link it, the program does not).
#pragma once

#include "base/rtl/math.h"
#include "engine/model/model.h"

// Gives an instance attachment points of key beside its skeleton's, which
// ModelFindAttachPoints appends after them (in the order they were set)
// when called from outside the model system; a key set again moves its
// points. They stay until ModelTestForgetAttachPoints or ModelTestReset:
// a test forgets them before its instances go.
void ModelTestSetAttachPoints(HModel model, uint32_t key, unsigned count,
                              const CVector3* positions, const CVector3* directions);
void ModelTestForgetAttachPoints();

// Calls that stand in for the model system's sequence calls made from
// outside it, each one that is not null, until set again (null: none).
struct ModelTestSequenceCalls {
    void (*playIndex)(HModel model, unsigned index, uint32_t flags);  // ModelPlaySequenceIndex
    void (*play)(HModel model, uint32_t sequenceId, uint32_t flags);  // ModelPlaySequence
    void (*deformerWeight)(HModel model, uint32_t sequenceId, float weight);  // ModelSetSequenceDeformerWeight
    void (*blend)(HModel model, unsigned index, float startOffset, float blendTime, float rampInTime,
                  float rampOutTime, float blendRatio);  // ModelBlendSequence
};
void ModelTestSetSequenceCalls(const ModelTestSequenceCalls* calls);

// Puts a cloud holding one particle with life seconds to live on an instance
// whose build ran (built, or shown as the ring of a model that could not
// be): the particle life the model system reports is then at least life,
// until the cloud ages it. The cloud goes with the instance's build.
void ModelTestAddParticle(HModel model, float life);
