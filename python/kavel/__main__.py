"""python -m kavel: see kavel._command."""

import sys

from ._command import main

sys.exit(main())
