#include "zelplatform.h"
