// Field tables and mapping rules live here.
