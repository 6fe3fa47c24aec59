// The web view SDK's header asks for "EventToken.h"; MinGW-w64 ships it in
// lower case, which a case-sensitive file system tells apart.
#pragma once
#include <eventtoken.h>
