"""Imports the voxfill package installed under the prefix given as argument
and calls the libraries through it."""
import os
import sys

import voxfill

site = sys.argv[1]
assert os.path.realpath(voxfill.__file__).startswith(os.path.realpath(site)), voxfill.__file__
tilt = voxfill.dipole_tilt("2004-09-01T12:00:00", degrees=True)
assert 10.0 < tilt < 12.0, tilt  # one instant, one angle
print(voxfill.__file__, tilt)
