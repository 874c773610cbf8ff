#include "gallery_fixture.h"
