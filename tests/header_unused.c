/* The public header included and nothing of it used: no warning either, in
 * any standard (the result-text helper is defined in the header). */
#include "trn46ce.h"

int HeaderLimit(void);

int HeaderLimit(void)
{
    return QVIKE_MAX_BYTES;
}
