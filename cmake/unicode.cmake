# Generated table of printable code points (to be filled in).
