/*                                                            First & second title
   Two TITLE elements make one title; the text shows neither.  */
