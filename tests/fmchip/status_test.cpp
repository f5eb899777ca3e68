// Tests of the chip: status.
