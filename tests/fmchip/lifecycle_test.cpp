// Tests of the chip: lifecycle.
