#include "engine/startup.h"

#include "base/startup.h"
#include "engine/agent/agent.h"
#include "engine/event/event.h"
#include "engine/gr/dx9/dx9levels.h"
#include "engine/gr/dx9/dx9.h"
#include "engine/gr/fnt/fntconv.h"
#include "engine/gr/grcloth.h"
#include "engine/gr/grfvf.h"
#include "engine/gr/img/img.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/trntables.h"
#include "engine/text/text.h"

void EngineStartup() {
    static bool s_done;  // the list runs once
    if (s_done)
        return;
    s_done = true;
    BaseStartup();
    EventRegisterContextType();  // slot 3 of every property context: its event context
    ImgStartup();                // the image library's converters, then its table checks
    GrFvfStartup();              // the vertex conversion fast paths, in their order
    GrClothStartup();            // the cloth's eight vertex writers
    FontConvStartup();           // the glyph converters, in their order
    Dx9LevelConverterInstall();  // the graphics device decodes texture levels through them
    Dx9Startup();                // interface 1 of the graphics core: the Direct3D 9 back end
    TextStartup();               // slot 6: the text context
    AgentStartup();              // slot 2: the agent context
    TrnStartup();                // the terrain's chunk geometry tables
    MapStartup();                // slot 5: the current map
}
