// Tests of the chip: tables.
