#include "engine/CAESynthManager.h"

CAESynthManager::~CAESynthManager() = default;
