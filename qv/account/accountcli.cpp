#include "qv/account/accountcli.h"

#include "qv/net/cli/lscli.h"

uint32_t AccountCliGetFeatureRemaining(uint16_t feature) {
    return GcGetAccountFeatureCount(feature);
}
